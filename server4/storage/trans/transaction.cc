#include "server4/storage/trans/transaction.h"

#include "server4/storage/items/bitem.h"
#include "server4/storage/page/pagecache.h"
#include "server4/storage/trans/timeslice.h"

// The item layer's pages (kinds 5 to 17) are compacted before they are
// written; the table is filled at load, before any transaction exists.
PAGEFLUSHPROC CTransaction::sm_pfnFlushing[256] = {
    nullptr,        nullptr,        nullptr,        nullptr,        nullptr,
    VRTL_FlushHook, VRTL_FlushHook, VRTL_FlushHook, VRTL_FlushHook, VRTL_FlushHook,
    VRTL_FlushHook, VRTL_FlushHook, VRTL_FlushHook, VRTL_FlushHook, VRTL_FlushHook,
    VRTL_FlushHook, VRTL_FlushHook, VRTL_FlushHook,
};

CTransaction::CTransaction() : m_pBase(this) {}

CTransaction::~CTransaction() = default;

void CTransaction::OnPageFlush(PAGEFLUSHPROC hook, uint8_t kind) { sm_pfnFlushing[kind] = hook; }

int CTransaction::Commit(COMPLETIONPROC, intptr_t) {
  FlushCache();
  return 0;
}

int CTransaction::Rollback(int) {
  FlushCache();
  if (m_pRollbackNotify) m_pRollbackNotify->TransactionRolledBack();
  return 0;
}

void CTransaction::FlushCache() {
  if (m_pBase == nullptr || m_pBase == this) {
    CADisableShareObj quiet(this);
    DropCaches();
  } else {
    // Stored sets go through the base transaction.
    CASubTransaction level(m_pBase);
    DropCaches();
    level.Commit();
  }
}

ShareTime* CTransaction::setTimeObj(ShareTime* object) {
  ShareTime* old = m_pTimeObj;
  for (CTransaction* t = this; t; t = t->m_pParent) t->m_pTimeObj = object;
  return old;
}

uint16_t CTransaction::GetPageLockCount(PAGEHANDLE* handle) { return VMPLockCount(handle->hPage); }

CTransaction* CTransaction::Exists(const BITEMDESCRIPTOR& d, CBItem* item) {
  for (CTransaction* t = this; t; t = t->m_pParent) {
    if (item->Exists(d, t)) return t;
  }
  return nullptr;
}

CTransaction* CTransaction::Retrieve(const BITEMDESCRIPTOR& d, CBItem* item, int searchParents) {
  for (CTransaction* t = this; t; t = searchParents ? t->m_pParent : nullptr) {
    if (item->Retrieve(d, t)) return t;
  }
  return nullptr;
}

bool CTransaction::Add(const BITEMDESCRIPTOR& d, CBItem* item) { return item->Add(d, this); }

uint16_t CTransaction::Update(const BITEMDESCRIPTOR& d, CBItem* item) {
  return item->Update(d, this);
}

bool CTransaction::Remove(const BITEMDESCRIPTOR& d, CBItem* item) {
  return item->Remove(d, this, 1);
}

namespace {
// The chain walk of a logical lookup: live here, removed for all below, or
// on to the parent (a removed parent entry also skips the parent).
template <typename Lookup>
CTransaction* Walk(CTransaction* start, Lookup lookup) {
  CTransaction* t = start;
  while (t) {
    const uint16_t status = lookup(t);
    if (status == kStatusLive || status == kStatusWritten) return t;
    if (status == kStatusRemoved) return nullptr;
    t = t->GetParent();
    if (status == kStatusParentRemoved && t) t = t->GetParent();
  }
  return nullptr;
}
}  // namespace

CTransaction* CTransaction::logicalExists(const BITEMDESCRIPTOR& d, CBItem* item) {
  return Walk(this, [&](CTransaction* t) { return item->LogicalExists(d, t); });
}

CTransaction* CTransaction::logicalRetrieve(const BITEMDESCRIPTOR& d, CBItem* item) {
  return Walk(this, [&](CTransaction* t) {
    const uint16_t status = item->LogicalRetrieve(d, t);
    if (status != kStatusAbsent) item->SetObjectStatus(item->GetStatus());
    return status;
  });
}

bool CTransaction::logicalAdd(const BITEMDESCRIPTOR& d, CBItem* item) {
  return item->LogicalAdd(d, this);
}

bool CTransaction::logicalUpdate(const BITEMDESCRIPTOR& d, CBItem* item, int* split) {
  return item->LogicalUpdate(d, this, split);
}

void CTransaction::logicalRemove(const BITEMDESCRIPTOR& d, CBItem* item, int hide) {
  item->LogicalRemove(d, this, 1, hide);
}

void CTransaction::logicalRemoveParent(const BITEMDESCRIPTOR& d, CBItem* item) {
  // The item's blobs belong to the parent, not to this transaction.
  item->LogicalRemoveParent(d, this, 0);
}
