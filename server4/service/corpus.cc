#include "server4/service/corpus.h"

#include <algorithm>
#include <cstring>

#include "server4/objects/itemkinds.h"
#include "server4/service/handles.h"
#include "server4/service/serviceerrors.h"
#include "server4/sets/smartset.h"
#include "server4/storage/items/registry.h"
#include "server4/storage/trans/memtransaction.h"
#include "shared/autodelete.h"
#include "shared/context.h"
#include "shared/exception.h"

namespace {

// Runs a step of the tear-down; a failing step does not stop the others.
template <typename F>
void Quietly(F step) {
  try {
    step();
  } catch (const CException&) {
  }
}

CTransaction* ChangesTransactionOf(const void* corpus) {
  return static_cast<const CCorpus*>(corpus)->GetChangesTransaction();
}

// Items made while a corpus handle is the task's current context bind to
// that corpus's descriptors and caches.
CCorpusItems* ItemsOfCurrentContext() {
  if (!g_hCurrentContext.Valid()) return nullptr;  // a thread that is no task
  void* handle = g_hCurrentContext;
  if (!handle || !CHandleTable::IsLive(handle, HandleKind::kCorpus)) return nullptr;
  CCorpus* corpus = static_cast<CorpusHandle*>(handle)->GetSub();
  return corpus ? corpus->GetItems() : nullptr;
}

// Registered, not passed in: every item finds its kind's descriptor as it is
// constructed, in every layer, with no corpus at hand but the task's context.
const bool s_itemsResolver = (SetCurrentItemsResolver(&ItemsOfCurrentContext), true);

// A shadow corpus's levels were reconciled with its parent's; `data` is the
// shadow's open-corpus handle.
void LevelsReconciledOf(void* data) {
  if (!data || !CHandleTable::IsLive(data, HandleKind::kCorpus)) return;
  if (CCorpus* corpus = static_cast<CorpusHandle*>(data)->GetSub())
    corpus->Levels().LevelsReconciled();
}

// Registered, not passed in: level items are made in every lookup with no corpus
// at hand; the reconcile's `data` is the handle the record reconcile reads too.
const NAMEDITEMHOOKS kNamedItemHooks = {&LevelsReconciledOf};
const bool s_namedItemHooks = (SetNamedItemHooks(&kNamedItemHooks), true);

}  // namespace

CCorpus* CCorpus::GetCurrentCorpus() {
  CCorpusItems* items = CurrentCorpusItems();
  if (!items || items->GetTransactionProc() != &ChangesTransactionOf) return nullptr;
  return static_cast<CCorpus*>(const_cast<void*>(items->GetOwner()));
}

CCorpus::CCorpus(CSession* session, tagHEAP* heap, uintptr_t clientParameter)
    : m_pHeap(heap),
      m_pSession(session),
      m_clientParam(clientParameter),
      m_items(&ChangesTransactionOf, this) {}

CCorpus::~CCorpus() {
  // Whatever closing the members writes goes into a level of the scratch
  // transaction, committed once they are gone.
  if (m_pScratchTrans) Quietly([&] { m_pScratchTrans->StartSubTransaction(); });
  _CloseLog();
  delete m_pOldMaster;
  m_pOldMaster = nullptr;
  DeleteMembers(m_objects);
  DeleteMembers(m_records);
  DeleteMembers(m_binders);
  Quietly([&] { FlushSets(); });
  Quietly([&] { SetSecuritySet(nullptr); });
  Quietly([&] { Headings().FlushTrees(); });
  Headings().DeleteSlowSet();
  // A corpus put out of service by a failed commit writes nothing more: its
  // transactions go as they are, and the file's rollback journal undoes what
  // of the commit reached the file.
  if (m_fWriteable && !m_fBroken) {
    RollbackAll(m_pChangesTrans);
    if (m_pMainTrans != m_pChangesTrans) RollbackAll(m_pMainTrans);
  }
  for (CTransaction* t = m_pChangesTrans; t; t = t->GetParent()) {
    Quietly([&] { t->RemoveCacheNotifyClass(this); });
  }
  DeleteTransactions();
  if (m_pScratchTrans) {
    Quietly([&] { m_pScratchTrans->Commit(nullptr, 0); });
    RollbackAll(m_pScratchTrans);
    delete m_pScratchTrans;
    m_pScratchTrans = nullptr;
  }
  if (m_pHeap) {
    Quietly([&] {
      HpValidate(m_pHeap);
      HpReportLeaks(m_pHeap);
    });
    HpDestroy(m_pHeap);
    m_pHeap = nullptr;
  }
}

void CCorpus::DeleteMembers(TDList<CCorpusMember>& list) {
  // A member may take itself off the list as it goes; whatever is left is
  // unlinked first so that it is deleted once.
  while (CCorpusMember* member = list.GetHead()) delete member;
}

void CCorpus::RollbackAll(CTransaction* transaction) {
  if (!transaction) return;
  while (transaction->GetLevel() > 0) {
    const uint16_t before = transaction->GetLevel();
    Quietly([&] { transaction->Rollback(0); });
    if (transaction->GetLevel() >= before) break;
  }
}

void CCorpus::DeleteTransactions() {
  if (m_pMasterTrans == m_pMainTrans) m_pMasterTrans = nullptr;
  if (m_pChangesTrans == m_pMainTrans) m_pChangesTrans = nullptr;
  if (m_pIndexTrans && m_pIndexTrans != m_pChangesTrans && m_pIndexTrans != m_pMainTrans) {
    delete m_pIndexTrans;
  }
  m_pIndexTrans = nullptr;
  delete m_pChangesTrans;
  m_pChangesTrans = nullptr;
  CTransaction* t = m_pMainTrans;
  m_pMainTrans = nullptr;
  while (t) {
    CTransaction* parent = t->GetParent();
    if (t == m_pMasterTrans) m_pMasterTrans = nullptr;
    delete t;
    t = parent;
  }
  delete m_pMasterTrans;
  m_pMasterTrans = nullptr;
}

void CCorpus::AttachMainTransaction(CTransaction* main, bool accessFixed) {
  m_pMainTrans = main;
  m_pMasterTrans = main;
  for (CTransaction* t = main->GetParent(); t; t = t->GetParent()) m_pMasterTrans = t;
  m_pChangesTrans = main;
  m_fAccessFixed = accessFixed ? 1 : 0;
  if (!m_pScratchTrans) {
    m_pScratchTrans = new CMemTransaction(nullptr);
    m_pScratchTrans->StartSubTransaction();
  }
  for (CTransaction* t = main; t; t = t->GetParent()) t->AddCacheNotifyClass(this);
  const CRP_OPENTYPE access = main->GetAccess();
  if (access >= kAccessShared && access <= kAccessExclusive) {
    CTransaction* changes = new CMemTransaction(m_pScratchTrans);
    changes->SetParent(main);
    changes->SetRollbackNotify(this);
    m_pChangesTrans = changes;
    try {
      changes->StartSubTransaction();
    } catch (...) {
      m_pChangesTrans = main;
      delete changes;
      throw;
    }
  }
  m_fWriteable = m_pChangesTrans->IsWriteable() ? 1 : 0;
}

void CCorpus::SetUserName(const char* name) {
  std::memset(m_userName, 0, sizeof m_userName);
  if (name) std::strncpy(m_userName, name, sizeof m_userName - 1);
}

CRP_OPENTYPE CCorpus::GetAccess() const {
  if (!m_pMainTrans) return kAccessReadOnly;
  return m_pMainTrans->GetAccess();
}

LanguageInfo* CCorpus::GetLanguageInfo() {
  if (!m_pLanguageInfo && m_pMasterTrans) m_pLanguageInfo = m_pMasterTrans->GetLanguageInfo();
  return m_pLanguageInfo;
}

void CCorpus::SetTitle(const char* title) {
  if (m_pChangesTrans) m_pChangesTrans->SetTitle(title);
}

bool CCorpus::ChangeAccess(CRP_OPENTYPE mode) {
  if (!m_pMainTrans) return false;
  if (m_pMainTrans->GetAccess() == mode) return true;
  if (m_fAccessFixed) return false;
  if (!m_pMainTrans->ChangeAccess(mode)) return false;
  const CRP_OPENTYPE access = m_pMainTrans->GetAccess();
  if (m_pChangesTrans == m_pMainTrans && access >= kAccessShared && access <= kAccessExclusive) {
    CTransaction* changes = new CMemTransaction(m_pScratchTrans);
    changes->SetParent(m_pMainTrans);
    try {
      changes->StartSubTransaction();
    } catch (...) {
      delete changes;
      throw;
    }
    changes->SetRollbackNotify(this);
    m_pChangesTrans = changes;
    m_fMainQueuesTaken = 0;
  } else if (m_pChangesTrans != m_pMainTrans &&
             (access == kAccessReadOnly || access == kAccessCreating)) {
    CTransaction* changes = m_pChangesTrans;
    m_pChangesTrans = m_pMainTrans;
    RollbackAll(changes);
    changes->RemoveCacheNotifyClass(this);
    if (m_pIndexTrans == changes) m_pIndexTrans = nullptr;
    delete changes;
    // What an update there took up of the main transaction's index work
    // went with them.
    m_fMainQueuesTaken = 0;
  }
  m_fWriteable = m_pChangesTrans->IsWriteable() ? 1 : 0;
  return true;
}

void CCorpus::PrepareWriteOperation() {
  if (m_fWriteable) return;
  if (!ChangeAccess(kAccessShared)) {
    const char* path = m_pMainTrans ? m_pMainTrans->GetFilePath() : nullptr;
    CException::Throw(1, true, kPlaceCorpusWriteAccess, kMsgNoWriteAccess, path ? path : "");
  }
}

void CCorpus::StartTransaction() {
  if (!m_pChangesTrans) return;
  if (m_pChangesTrans != m_pMainTrans) m_pMainTrans->StartSubTransaction();
  m_pChangesTrans->StartSubTransaction();
}

void CCorpus::FlushCache(int keepHeadingSet) {
  if (!keepHeadingSet) Headings()._ForceSlowSet();
  if (!m_pScratchTrans) return;
  CADisableShareObj quiet(m_pScratchTrans);
  CASubTransaction level(m_pScratchTrans);
  if (GetAccess() <= kAccessSharedOther) {
    for (CTransaction* t = m_pMainTrans; t; t = t->GetParent()) t->FlushCache();
  }
  PageCacheFlushed();
  level.Commit();
}

void CCorpus::FlushSets() {
  // The cached sets' streams are freed in the scratch transaction.
  TAIAutoDelete<CSmartSet> security(m_pSecuritySet);
  m_pSecuritySet = nullptr;
  if (!m_pScratchTrans) {
    m_setCache.Flush();
    return;
  }
  CADisableShareObj quiet(m_pScratchTrans);
  CASubTransaction level(m_pScratchTrans);
  m_setCache.Flush();
  security.Free();
  level.Commit();
}

void CCorpus::PageCacheFlushed() {
  if (m_pMainTrans && GetAccess() <= kAccessSharedOther) {
    m_pMainTrans->FlushCache();
    // Another user may have committed records deeper than any seen here.
    // The depth is read when it is next asked for, not here: a page read
    // while the caches are flushed would take in the newer file without
    // the change being reported to the work that is under way.
    m_fMaxTumblerStale = true;
  }
  FlushSets();
  Headings().FlushTrees();
  m_items.FlushCaches();
  // What another user committed to the parent may call for a reconcile; a
  // notification reports nothing, so a flag that cannot be read stays.
  Quietly([&] { Reconciler()._CheckReconcileNeeded(); });
}

uint16_t CCorpus::GetMaxTumbler() {
  if (m_fMaxTumblerStale && m_pMainTrans) {
    uint32_t stored = 0;
    if (RegistryNumberDownChain(m_pMainTrans, "_MaxTumbler", &stored) && stored > m_maxTumbler) {
      m_maxTumbler = static_cast<uint16_t>(stored);
      // The changes keep the greater depth too, so that a commit of this
      // corpus cannot store a smaller one over it.
      if (m_pChangesTrans && m_pChangesTrans != m_pMainTrans) {
        CTransactionRegistry(m_pChangesTrans).RegistryLongSave("_MaxTumbler", stored);
      }
    }
    m_fMaxTumblerStale = false;
  }
  return m_maxTumbler;
}

void CCorpus::KeepDeepestTumbler() {
  // A depth the changes noted goes over the file's value when they merge
  // into it: a writer that committed a deeper one meanwhile would lose it.
  uint32_t noted = 0, stored = 0;
  if (!m_pChangesTrans || m_pChangesTrans == m_pMainTrans ||
      !CTransactionRegistry(m_pChangesTrans).RegistryLongRetrieve("_MaxTumbler", &noted, 0) ||
      !RegistryNumberDownChain(m_pMainTrans, "_MaxTumbler", &stored)) {
    return;
  }
  if (stored > noted) CTransactionRegistry(m_pChangesTrans).RegistryLongSave("_MaxTumbler", stored);
  m_maxTumbler = static_cast<uint16_t>(std::max<uint32_t>({m_maxTumbler, noted, stored}));
  m_fMaxTumblerStale = false;
}

void CCorpus::TransactionRolledBack() {
  m_items.FlushCaches();
  // A set cached inside the level that went may hold what it threw away.
  FlushSets();
}

void CCorpus::EnumFilesUsed(CORPUSFILESPROC callback, intptr_t data) const {
  if (!callback) return;
  for (CTransaction* t = m_pChangesTrans; t; t = t->GetParent()) {
    callback(data, t->IsMemTransaction() ? nullptr : t->GetFilePath());
  }
}

bool CCorpus::IsListed(const TDList<CCorpusMember>& list, const tagCRPID* id) {
  if (!id) return false;
  for (TDListIterator<CCorpusMember> it(list); CCorpusMember* m = it.Current(); ++it) {
    const tagCRPID* other = m->GetMemberID();
    if (other && std::memcmp(other, id, sizeof *id) == 0) return true;
  }
  return false;
}

bool CCorpus::RecordIsOpened(const tagCRPID* id) const { return IsListed(m_records, id); }

bool CCorpus::ObjectIsOpened(const tagCRPID* id) const { return IsListed(m_objects, id); }
